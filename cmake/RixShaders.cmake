# Shaders: GLSL 450 compiled to SPIR-V at build time with glslangValidator,
# checked with spirv-val and embedded into the target as 32-bit words.
#
# rix_add_shaders(<target> NAMESPACE <c++ namespace> SOURCES <file.vert|.frag|.comp> ...)
# Each file <name>.<stage> becomes `const std::span<const std::uint32_t> <name>_<stage>`
# in the namespace, declared in the generated header "<name>_<stage>.spv.h". The
# GLSL entry point `main` is renamed to the design's names: vs_main (vertex),
# fs_main (fragment), cs_main (compute).

find_program(RIX_GLSLANG glslangValidator REQUIRED)
find_program(RIX_SPIRV_VAL spirv-val REQUIRED)
set(RIX_EMBED_SPIRV_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedSpirv.cmake)

function(rix_add_shaders target)
  cmake_parse_arguments(ARG "" "NAMESPACE" "SOURCES" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/shaders/${target})
  file(MAKE_DIRECTORY ${out_dir})
  foreach(src ${ARG_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(name ${src} NAME_WE)
    get_filename_component(ext ${src} LAST_EXT)
    get_filename_component(dir ${abs} DIRECTORY)
    # Shared GLSL pieces pulled in with #include next to the shader.
    file(GLOB includes ${dir}/*.glsl)
    string(SUBSTRING ${ext} 1 -1 stage)
    if(stage STREQUAL "vert")
      set(entry vs_main)
    elseif(stage STREQUAL "frag")
      set(entry fs_main)
    elseif(stage STREQUAL "comp")
      set(entry cs_main)
    else()
      message(FATAL_ERROR "rix_add_shaders: ${src} is not a .vert, .frag or .comp file")
    endif()
    set(symbol ${name}_${stage})
    set(spv ${out_dir}/${symbol}.spv)
    set(cpp ${out_dir}/${symbol}.spv.cpp)
    set(hdr ${out_dir}/${symbol}.spv.h)
    add_custom_command(
      OUTPUT ${spv} ${cpp} ${hdr}
      COMMAND ${RIX_GLSLANG} --quiet -V --target-env vulkan1.2 -e ${entry} --source-entrypoint main -o ${spv} ${abs}
      COMMAND ${RIX_SPIRV_VAL} --target-env vulkan1.2 ${spv}
      COMMAND ${CMAKE_COMMAND} -DSPV=${spv} -DCPP=${cpp} -DHDR=${hdr} -DSYMBOL=${symbol} -DNAMESPACE=${ARG_NAMESPACE}
              -P ${RIX_EMBED_SPIRV_SCRIPT}
      DEPENDS ${abs} ${includes} ${RIX_EMBED_SPIRV_SCRIPT}
      COMMENT "Compiling shader ${name}.${stage}"
      VERBATIM)
    target_sources(${target} PRIVATE ${cpp} ${hdr})
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${out_dir})
  else()
    target_include_directories(${target} PUBLIC ${out_dir})
  endif()
endfunction()
