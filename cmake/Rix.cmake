# Shared build conventions of the project.

# Flags for our own code only (third-party code is built with its own).
add_library(rix_flags INTERFACE)
target_compile_options(rix_flags INTERFACE
  -Wall -Wextra
  -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast -Wnon-virtual-dtor
  -Wno-missing-field-initializers
  # Several computations must round each single-precision operation exactly.
  -ffp-contract=off)
# Warnings fail the g++ builds; a fuzz build uses clang, whose set differs.
if(NOT RIX_FUZZ)
  target_compile_options(rix_flags INTERFACE -Werror)
endif()
target_compile_definitions(rix_flags INTERFACE
  ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1 ASIO_STANDALONE=1)
if(RIX_SANITIZE)
  # g++ 12 reports false uninitialised and overlap warnings in libstdc++ under
  # the sanitizers, and a false new/delete mismatch on asio's coroutine frames
  # (its own operator new and delete, inlined differently); they stay errors
  # in the normal build.
  target_compile_options(rix_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
    -Wno-maybe-uninitialized -Wno-restrict -Wno-mismatched-new-delete)
  target_link_options(rix_flags INTERFACE -fsanitize=address,undefined)
endif()
if(RIX_TSAN)
  # Asio fences atomics in ways TSan cannot model; g++ warns about it. The
  # same false libstdc++ warnings as under ASan appear here too.
  target_compile_options(rix_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer -Wno-tsan
    -Wno-maybe-uninitialized -Wno-restrict)
  target_link_options(rix_flags INTERFACE -fsanitize=thread)
endif()

# rix_add_library(<name> [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...])
# Creates target rix_<name> (alias rix::<name>) from libs/<name>/src/*.cpp with
# public headers in libs/<name>/include. With no sources it is header-only.
function(rix_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  set(target rix_${name})
  if(NOT ARG_SOURCES)
    file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  endif()
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE rix_flags ${ARG_PRIVATE_DEPS})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  add_library(rix::${name} ALIAS ${target})
  rix_layered_target(${target} ${name})
endfunction()

# rix_add_tests(<name> [PER_FILE] [SOURCES ...] DEPS ... [LABELS ...]
#               [LABELLED_FILES <file> ...] [ENV k=v ...] [INCLUDES dir ...]
#               [RESOURCE_LOCK <lock>])
# GoogleTest executables from tests/*.cpp: one per library, or with PER_FILE one
# per test file (<name>_<file>_tests), so that unrelated work in one file does
# not hold up the others. Each TEST becomes its own CTest test. With PER_FILE,
# LABELLED_FILES (test file names without extension) gives LABELS to those
# files' programs only. INCLUDES adds folders of shared test fixtures (another
# library's tests/). RESOURCE_LOCK keeps the tests from running at the same
# time as other tests holding the same lock (such as "xserver" for tests that
# put windows on the shared X display and read the screen back).
function(rix_add_tests name)
  cmake_parse_arguments(ARG "PER_FILE" "RESOURCE_LOCK" "SOURCES;DEPS;LABELS;LABELLED_FILES;ENV;INCLUDES" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  endif()
  if(NOT ARG_SOURCES)
    return()
  endif()
  if(ARG_LABELLED_FILES AND NOT ARG_PER_FILE)
    message(FATAL_ERROR "rix_add_tests(${name}): LABELLED_FILES needs PER_FILE")
  endif()
  if(ARG_PER_FILE)
    set(unlabelled ${ARG_LABELLED_FILES})
    foreach(src ${ARG_SOURCES})
      get_filename_component(stem ${src} NAME_WE)
      set(labels ${ARG_LABELS})
      if(ARG_LABELLED_FILES AND NOT stem IN_LIST ARG_LABELLED_FILES)
        set(labels)
      endif()
      list(REMOVE_ITEM unlabelled ${stem})
      _rix_test_executable(${name}_${stem}_tests "${src}" "${ARG_DEPS}" "${labels}" "${ARG_ENV}" "${ARG_INCLUDES}"
                           "${ARG_RESOURCE_LOCK}")
    endforeach()
    if(unlabelled)
      message(FATAL_ERROR "rix_add_tests(${name}): no test file named ${unlabelled}")
    endif()
  else()
    _rix_test_executable(${name}_tests "${ARG_SOURCES}" "${ARG_DEPS}" "${ARG_LABELS}" "${ARG_ENV}" "${ARG_INCLUDES}"
                         "${ARG_RESOURCE_LOCK}")
  endif()
endfunction()

function(_rix_test_executable target sources deps labels env includes lock)
  add_executable(${target} ${sources})
  if(includes)
    target_include_directories(${target} PRIVATE ${includes})
  endif()
  target_link_libraries(${target} PRIVATE rix_flags ${deps} rix::test-support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE RIX_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  set(props)
  if(labels)
    list(APPEND props LABELS "${labels}")
  endif()
  if(env)
    list(APPEND props ENVIRONMENT "${env}")
  endif()
  if(lock)
    list(APPEND props RESOURCE_LOCK "${lock}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# Compile units that need several times the memory of the rest share a Ninja
# job pool, so that a build on every core runs only a few of them at once:
# one per 4 GiB of memory. Name the targets with rix_heavy_compile().
cmake_host_system_information(RESULT _rix_memory_mib QUERY TOTAL_PHYSICAL_MEMORY)
math(EXPR _rix_heavy_jobs "${_rix_memory_mib} / 4096")
if(_rix_heavy_jobs LESS 1)
  set(_rix_heavy_jobs 1)
endif()
set(RIX_HEAVY_COMPILE_JOBS ${_rix_heavy_jobs} CACHE STRING "Compile units of the heavy targets run at once")
set_property(GLOBAL APPEND PROPERTY JOB_POOLS rix_heavy_compile=${RIX_HEAVY_COMPILE_JOBS})

# rix_heavy_compile(<target> ...): the targets' compile units join the pool.
function(rix_heavy_compile)
  foreach(target ${ARGN})
    if(NOT TARGET ${target})
      message(FATAL_ERROR "rix_heavy_compile: no target ${target}")
    endif()
    set_property(TARGET ${target} PROPERTY JOB_POOL_COMPILE rix_heavy_compile)
  endforeach()
endfunction()
