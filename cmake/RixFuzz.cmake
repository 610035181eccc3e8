# Fuzz targets. Each target is one source defining LLVMFuzzerTestOneInput over
# one of the project's readers, with its seeds committed in
# fuzz/corpus/<name>/.
#
# In the normal build a target links a replay driver (every file of its corpus
# through the entry point once) and the replay is the CTest test
# FuzzCorpus.<name>, so targets build with the tree and their seeds stay
# readable. With RIX_FUZZ=ON (clang only; fuzz/run configures it) every
# library is instrumented for coverage with ASan and UBSan, and the targets
# link libFuzzer.

if(RIX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "RIX_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++-16 (or use fuzz/run)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer
    # libstdc++'s own checks (an index past a container's size, an empty
    # optional read) catch what ASan cannot see inside an allocation.
    $<$<COMPILE_LANGUAGE:CXX>:-D_GLIBCXX_ASSERTIONS>
    # clang 16 implements what libstdc++ 12's <expected> needs but still
    # reports the older concepts level, which hides the header; state the
    # level it has.
    $<$<COMPILE_LANGUAGE:CXX>:-Wno-builtin-macro-redefined>
    $<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts>
    $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>)
  add_link_options(-fsanitize=address,undefined)
endif()

# rix_add_fuzz_target(<name> [SOURCES ...] DEPS ... [DICT <file>])
# Target fuzz_<name> from fuzz/<name>.cpp (or SOURCES), linked with DEPS. DICT
# names a libFuzzer dictionary; the options fuzz/run passes to the target are
# written to fuzz_<name>.options beside it.
function(rix_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "DICT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    set(ARG_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  endif()
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  if(NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "fuzz target ${name} has no seeds in ${corpus}")
  endif()
  set(target fuzz_${name})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE rix_flags ${ARG_DEPS})
  if(RIX_FUZZ)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    # libFuzzer runs each file once and stops.
    add_test(NAME FuzzCorpus.${name} COMMAND ${target} -runs=0 ${corpus})
  else()
    target_link_libraries(${target} PRIVATE rix_fuzz_replay)
    add_test(NAME FuzzCorpus.${name} COMMAND ${target} ${corpus})
  endif()
  set_tests_properties(FuzzCorpus.${name} PROPERTIES LABELS fuzz TIMEOUT 60)
  set(options)
  if(ARG_DICT)
    list(APPEND options -dict=${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DICT})
  endif()
  list(TRANSFORM options APPEND "\n")
  list(JOIN options "" options)
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}.options CONTENT "${options}")
  set_property(GLOBAL APPEND PROPERTY RIX_FUZZ_TARGETS ${target})
endfunction()
