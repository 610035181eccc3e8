#include "core.h"

namespace rix::gpu {

ShaderModule::State::~State() {
  if (module != VK_NULL_HANDLE) vkDestroyShaderModule(core->device, module, nullptr);
}
BindGroupLayout::State::~State() {
  if (layout != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(core->device, layout, nullptr);
}
BindGroup::State::~State() {
  if (pool != VK_NULL_HANDLE) vkDestroyDescriptorPool(core->device, pool, nullptr);
}
PipelineCache::State::~State() {
  if (cache != VK_NULL_HANDLE) vkDestroyPipelineCache(core->device, cache, nullptr);
}
RenderPipeline::State::~State() {
  if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(core->device, pipeline, nullptr);
  if (layout != VK_NULL_HANDLE) vkDestroyPipelineLayout(core->device, layout, nullptr);
}
ComputePipeline::State::~State() {
  if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(core->device, pipeline, nullptr);
  if (layout != VK_NULL_HANDLE) vkDestroyPipelineLayout(core->device, layout, nullptr);
}

namespace {

VkDescriptorType descriptor_type(BindingType t) {
  switch (t) {
    case BindingType::UniformBuffer: return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case BindingType::StorageBuffer:
    case BindingType::ReadOnlyStorageBuffer: return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case BindingType::SampledTexture: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case BindingType::Sampler: return VK_DESCRIPTOR_TYPE_SAMPLER;
    case BindingType::StorageTexture: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  }
  return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
}

VkShaderStageFlags stages(std::uint32_t visibility) {
  VkShaderStageFlags f = 0;
  if ((visibility & shader_stage::Vertex) != 0) f |= VK_SHADER_STAGE_VERTEX_BIT;
  if ((visibility & shader_stage::Fragment) != 0) f |= VK_SHADER_STAGE_FRAGMENT_BIT;
  if ((visibility & shader_stage::Compute) != 0) f |= VK_SHADER_STAGE_COMPUTE_BIT;
  return f;
}

Result<VkPipelineLayout> pipeline_layout(VkDevice device, const std::vector<std::shared_ptr<BindGroupLayout>>& layouts,
                                         const std::string& label) {
  std::vector<VkDescriptorSetLayout> sets;
  for (const auto& l : layouts) sets.push_back(l->state()->layout);
  VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  info.setLayoutCount = static_cast<std::uint32_t>(sets.size());
  info.pSetLayouts = sets.data();
  VkPipelineLayout layout = VK_NULL_HANDLE;
  if (auto r = vkCreatePipelineLayout(device, &info, nullptr, &layout); r != VK_SUCCESS) {
    return std::unexpected(vk_error(r, "Creating the layout of pipeline \"" + label + "\""));
  }
  return layout;
}

VkBlendFactor blend_factor(BlendComponent::Factor f) {
  switch (f) {
    case BlendComponent::Factor::Zero: return VK_BLEND_FACTOR_ZERO;
    case BlendComponent::Factor::One: return VK_BLEND_FACTOR_ONE;
    case BlendComponent::Factor::SrcAlpha: return VK_BLEND_FACTOR_SRC_ALPHA;
    case BlendComponent::Factor::OneMinusSrcAlpha: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  }
  return VK_BLEND_FACTOR_ONE;
}

}  // namespace

Result<std::shared_ptr<ShaderModule>> Device::create_shader_module(const ShaderModuleDescriptor& d) {
  if (d.spirv.empty() || d.spirv[0] != 0x07230203U) {
    return fail("Shader module \"" + d.label + "\" is not SPIR-V", ErrorKind::InvalidData);
  }
  VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  info.codeSize = d.spirv.size_bytes();
  info.pCode = d.spirv.data();
  auto s = std::make_shared<ShaderModule::State>();
  s->core = core_;
  if (auto r = vkCreateShaderModule(core_->device, &info, nullptr, &s->module); r != VK_SUCCESS) {
    s->module = VK_NULL_HANDLE;
    return std::unexpected(vk_error(r, "Creating shader module \"" + d.label + "\""));
  }
  return std::make_shared<ShaderModule>(std::move(s));
}

Result<std::shared_ptr<BindGroupLayout>> Device::create_bind_group_layout(const BindGroupLayoutDescriptor& d) {
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  for (const auto& e : d.entries) {
    VkDescriptorSetLayoutBinding b{};
    b.binding = e.binding;
    b.descriptorType = descriptor_type(e.type);
    b.descriptorCount = 1;
    b.stageFlags = stages(e.visibility);
    bindings.push_back(b);
  }
  VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  info.bindingCount = static_cast<std::uint32_t>(bindings.size());
  info.pBindings = bindings.data();
  auto s = std::make_shared<BindGroupLayout::State>();
  s->core = core_;
  s->entries = d.entries;
  if (auto r = vkCreateDescriptorSetLayout(core_->device, &info, nullptr, &s->layout); r != VK_SUCCESS) {
    s->layout = VK_NULL_HANDLE;
    return std::unexpected(vk_error(r, "Creating bind group layout \"" + d.label + "\""));
  }
  return std::make_shared<BindGroupLayout>(std::move(s));
}

Result<std::shared_ptr<BindGroup>> Device::create_bind_group(const BindGroupDescriptor& d) {
  if (!d.layout) return fail("Bind group \"" + d.label + "\" has no layout", ErrorKind::InvalidInput);
  const auto& layout_entries = d.layout->state()->entries;
  if (d.entries.size() != layout_entries.size()) {
    return fail("Bind group \"" + d.label + "\" does not fill its layout", ErrorKind::InvalidInput);
  }
  std::vector<VkDescriptorPoolSize> sizes;
  for (const auto& e : layout_entries) sizes.push_back({descriptor_type(e.type), 1});
  VkDescriptorPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pool_info.maxSets = 1;
  pool_info.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
  pool_info.pPoolSizes = sizes.data();
  auto s = std::make_shared<BindGroup::State>();
  s->core = core_;
  s->layout = d.layout;
  if (auto r = vkCreateDescriptorPool(core_->device, &pool_info, nullptr, &s->pool); r != VK_SUCCESS) {
    s->pool = VK_NULL_HANDLE;
    return std::unexpected(vk_error(r, "Creating bind group \"" + d.label + "\""));
  }
  VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  alloc.descriptorPool = s->pool;
  alloc.descriptorSetCount = 1;
  alloc.pSetLayouts = &d.layout->state()->layout;
  if (auto r = vkAllocateDescriptorSets(core_->device, &alloc, &s->set); r != VK_SUCCESS) {
    return std::unexpected(vk_error(r, "Allocating bind group \"" + d.label + "\""));
  }
  // Kept apart so the pointers in the writes stay put.
  std::vector<VkDescriptorBufferInfo> buffer_infos(d.entries.size());
  std::vector<VkDescriptorImageInfo> image_infos(d.entries.size());
  std::vector<VkWriteDescriptorSet> writes;
  for (std::size_t i = 0; i < d.entries.size(); ++i) {
    const auto& e = d.entries[i];
    const BindGroupLayoutEntry* le = nullptr;
    for (const auto& l : layout_entries) {
      if (l.binding == e.binding) le = &l;
    }
    if (le == nullptr)
      return fail("Bind group \"" + d.label + "\" names a binding its layout lacks", ErrorKind::InvalidInput);
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = s->set;
    w.dstBinding = e.binding;
    w.descriptorCount = 1;
    w.descriptorType = descriptor_type(le->type);
    if (const auto* b = std::get_if<BufferBinding>(&e.resource)) {
      if (!b->buffer)
        return fail("Bind group \"" + d.label + "\" has an empty buffer binding", ErrorKind::InvalidInput);
      buffer_infos[i] = {b->buffer->state()->buffer, b->offset, b->size == 0 ? VK_WHOLE_SIZE : b->size};
      w.pBufferInfo = &buffer_infos[i];
      s->resources.push_back(b->buffer->state());
      s->buffers.push_back(b->buffer);
    } else if (const auto* t = std::get_if<std::shared_ptr<Texture>>(&e.resource)) {
      if (!*t) return fail("Bind group \"" + d.label + "\" has an empty texture binding", ErrorKind::InvalidInput);
      image_infos[i] = {VK_NULL_HANDLE, (*t)->state()->view, VK_IMAGE_LAYOUT_GENERAL};
      w.pImageInfo = &image_infos[i];
      s->resources.push_back((*t)->state());
    } else {
      const auto& smp = std::get<std::shared_ptr<Sampler>>(e.resource);
      if (!smp) return fail("Bind group \"" + d.label + "\" has an empty sampler binding", ErrorKind::InvalidInput);
      image_infos[i] = {smp->state()->sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
      w.pImageInfo = &image_infos[i];
      s->resources.push_back(smp->state());
    }
    writes.push_back(w);
  }
  vkUpdateDescriptorSets(core_->device, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
  return std::make_shared<BindGroup>(std::move(s));
}

Result<std::shared_ptr<PipelineCache>> Device::create_pipeline_cache(const PipelineCacheDescriptor& d) {
  auto s = std::make_shared<PipelineCache::State>();
  s->core = core_;
  VkPipelineCacheCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
  info.initialDataSize = d.data.size();
  info.pInitialData = d.data.data();
  auto r = vkCreatePipelineCache(core_->device, &info, nullptr, &s->cache);
  if (r != VK_SUCCESS && d.fallback && !d.data.empty()) {
    info.initialDataSize = 0;
    info.pInitialData = nullptr;
    r = vkCreatePipelineCache(core_->device, &info, nullptr, &s->cache);
  }
  if (r != VK_SUCCESS) {
    s->cache = VK_NULL_HANDLE;
    return std::unexpected(vk_error(r, "Creating pipeline cache \"" + d.label + "\""));
  }
  return std::make_shared<PipelineCache>(std::move(s));
}

std::vector<std::byte> PipelineCache::data() const {
  std::size_t size = 0;
  if (vkGetPipelineCacheData(state_->core->device, state_->cache, &size, nullptr) != VK_SUCCESS) return {};
  std::vector<std::byte> out(size);
  if (vkGetPipelineCacheData(state_->core->device, state_->cache, &size, out.data()) != VK_SUCCESS) return {};
  out.resize(size);
  return out;
}

Result<std::shared_ptr<RenderPipeline>> Device::create_render_pipeline(const RenderPipelineDescriptor& d) {
  if (!d.vertex.module || !d.fragment.module) {
    return fail("Render pipeline \"" + d.label + "\" lacks a shader", ErrorKind::InvalidInput);
  }
  auto s = std::make_shared<RenderPipeline::State>();
  s->core = core_;
  s->format = d.target.format;
  s->layouts = d.bind_group_layouts;
  auto layout = pipeline_layout(core_->device, d.bind_group_layouts, d.label);
  if (!layout) return std::unexpected(layout.error());
  s->layout = *layout;
  VkRenderPass pass = VK_NULL_HANDLE;
  {
    std::lock_guard lock(core_->mutex);
    auto p = core_->render_pass(vk_format(d.target.format), true);
    if (!p) return std::unexpected(p.error());
    pass = *p;
  }
  VkPipelineShaderStageCreateInfo shader_stages[2]{};
  shader_stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  shader_stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  shader_stages[0].module = d.vertex.module->state()->module;
  shader_stages[0].pName = d.vertex.entry_point.c_str();
  shader_stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  shader_stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  shader_stages[1].module = d.fragment.module->state()->module;
  shader_stages[1].pName = d.fragment.entry_point.c_str();
  VkPipelineVertexInputStateCreateInfo vertex_input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  assembly.topology = d.topology == PrimitiveTopology::TriangleStrip ? VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP
                                                                     : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0F;
  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState blend{};
  blend.colorWriteMask =
      VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  if (d.target.blend) {
    blend.blendEnable = VK_TRUE;
    blend.srcColorBlendFactor = blend_factor(d.target.blend->color.src);
    blend.dstColorBlendFactor = blend_factor(d.target.blend->color.dst);
    blend.colorBlendOp = VK_BLEND_OP_ADD;
    blend.srcAlphaBlendFactor = blend_factor(d.target.blend->alpha.src);
    blend.dstAlphaBlendFactor = blend_factor(d.target.blend->alpha.dst);
    blend.alphaBlendOp = VK_BLEND_OP_ADD;
  }
  VkPipelineColorBlendStateCreateInfo blending{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  blending.attachmentCount = 1;
  blending.pAttachments = &blend;
  const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamic_states;
  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  info.stageCount = 2;
  info.pStages = shader_stages;
  info.pVertexInputState = &vertex_input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pColorBlendState = &blending;
  info.pDynamicState = &dynamic;
  info.layout = s->layout;
  info.renderPass = pass;
  const VkPipelineCache cache = d.cache ? d.cache->state()->cache : VK_NULL_HANDLE;
  if (auto r = vkCreateGraphicsPipelines(core_->device, cache, 1, &info, nullptr, &s->pipeline); r != VK_SUCCESS) {
    s->pipeline = VK_NULL_HANDLE;
    return std::unexpected(vk_error(r, "Creating render pipeline \"" + d.label + "\""));
  }
  return std::make_shared<RenderPipeline>(std::move(s));
}

Result<std::shared_ptr<ComputePipeline>> Device::create_compute_pipeline(const ComputePipelineDescriptor& d) {
  if (!d.compute.module) return fail("Compute pipeline \"" + d.label + "\" lacks a shader", ErrorKind::InvalidInput);
  auto s = std::make_shared<ComputePipeline::State>();
  s->core = core_;
  s->layouts = d.bind_group_layouts;
  auto layout = pipeline_layout(core_->device, d.bind_group_layouts, d.label);
  if (!layout) return std::unexpected(layout.error());
  s->layout = *layout;
  VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  info.stage.module = d.compute.module->state()->module;
  info.stage.pName = d.compute.entry_point.c_str();
  info.layout = s->layout;
  const VkPipelineCache cache = d.cache ? d.cache->state()->cache : VK_NULL_HANDLE;
  if (auto r = vkCreateComputePipelines(core_->device, cache, 1, &info, nullptr, &s->pipeline); r != VK_SUCCESS) {
    s->pipeline = VK_NULL_HANDLE;
    return std::unexpected(vk_error(r, "Creating compute pipeline \"" + d.label + "\""));
  }
  return std::make_shared<ComputePipeline>(std::move(s));
}

}  // namespace rix::gpu
