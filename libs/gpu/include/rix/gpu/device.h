#pragma once
// The device and its queue. Work is numbered: every submit signals the next
// value of one timeline semaphore, and a submission is done once the
// semaphore reaches its value. Queue writes go through a staging ring of
// host-visible memory and are copied on the GPU ahead of the next submit.
// Readback buffers are mapped for life; reading one waits (with a limit) for
// the last submission that used it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "rix/base/error.h"
#include "rix/gpu/adapter.h"
#include "rix/gpu/command.h"
#include "rix/gpu/pipeline.h"
#include "rix/gpu/resources.h"
#include "rix/gpu/types.h"

namespace rix::gpu {

namespace detail {
struct DeviceCore;
}

// The number of a submission (the timeline value it signals).
using SubmissionIndex = std::uint64_t;

class Queue {
 public:
  explicit Queue(std::shared_ptr<detail::DeviceCore> core) : core_(std::move(core)) {}

  // Submits the buffers (after any pending queue writes) and returns the
  // submission's number. A lost device fails.
  Result<SubmissionIndex> submit(std::span<const CommandBuffer> buffers);
  Result<SubmissionIndex> submit(const CommandBuffer& buffer) { return submit(std::span(&buffer, 1)); }

  // Copies `data` into the buffer at `offset` before the next submitted work
  // runs (through the staging ring; the caller's memory is free at return).
  Status write_buffer(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset, std::span<const std::byte> data);
  // Tightly packed rows of `bytes_per_row` bytes covering the whole texture.
  Status write_texture(const std::shared_ptr<Texture>& texture, std::span<const std::byte> data,
                       std::uint32_t bytes_per_row);

  // Calls `done` (from a Device::poll, on the polling thread) once all work
  // submitted so far has finished; with nothing in flight, at the next poll.
  void on_submitted_work_done(std::function<void()> done);

 private:
  std::shared_ptr<detail::DeviceCore> core_;
};

enum class PollOutcome : std::uint8_t { QueueEmpty, WorkPending };

class Device {
 public:
  explicit Device(std::shared_ptr<detail::DeviceCore> core) : core_(std::move(core)) {}
  // Waits for the work still running and frees what it held (work in flight
  // holds the resources it uses, and they hold the device).
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const std::string& label() const;
  const AdapterInfo& adapter_info() const;
  AdapterFeatures features() const;
  Limits limits() const;
  Queue queue() const { return Queue(core_); }

  Result<std::shared_ptr<Buffer>> create_buffer(const BufferDescriptor& descriptor);
  Result<std::shared_ptr<Texture>> create_texture(const TextureDescriptor& descriptor);
  Result<std::shared_ptr<Sampler>> create_sampler(const SamplerDescriptor& descriptor);
  Result<std::shared_ptr<ShaderModule>> create_shader_module(const ShaderModuleDescriptor& descriptor);
  Result<std::shared_ptr<BindGroupLayout>> create_bind_group_layout(const BindGroupLayoutDescriptor& descriptor);
  Result<std::shared_ptr<BindGroup>> create_bind_group(const BindGroupDescriptor& descriptor);
  Result<std::shared_ptr<RenderPipeline>> create_render_pipeline(const RenderPipelineDescriptor& descriptor);
  Result<std::shared_ptr<ComputePipeline>> create_compute_pipeline(const ComputePipelineDescriptor& descriptor);
  // Rejected data with `fallback` gives an empty cache.
  Result<std::shared_ptr<PipelineCache>> create_pipeline_cache(const PipelineCacheDescriptor& descriptor);
  CommandEncoder create_command_encoder(std::string label = {});

  // Runs the callbacks of finished work and frees what it held, without
  // blocking. A lost device fails (ErrorKind::Io, "device lost").
  Result<PollOutcome> poll();
  // Blocks until submission `index` is done, at most `limit`; a time-out
  // fails with ErrorKind::TimedOut.
  Status wait(SubmissionIndex index, std::chrono::nanoseconds limit);
  // Waits (at most `limit`) for the last work that used the MapRead buffer,
  // then gives its bytes; they stay valid until the buffer is used again.
  Result<std::span<const std::byte>> map_read(const std::shared_ptr<Buffer>& buffer, std::chrono::nanoseconds limit);
  // The writable bytes of a MapWrite buffer (no work may be using it).
  std::span<std::byte> mapped_write(const std::shared_ptr<Buffer>& buffer);

  bool is_lost() const;
  // The last submission's number (0 before the first).
  SubmissionIndex last_submission() const;

  const std::shared_ptr<detail::DeviceCore>& core() const { return core_; }

 private:
  std::shared_ptr<detail::DeviceCore> core_;
};

}  // namespace rix::gpu
