# A/V sync run: a flashing window and clicks into the default sink, recorded
# with system audio through the whole pipeline into an MP4, analysed with the
# ffmpeg CLI (a program of its own: one long run, no Google Benchmark loop).
pkg_check_modules(RIX_BENCH_XCB REQUIRED IMPORTED_TARGET xcb)
add_executable(bench_av_sync av_sync.cpp)
target_link_libraries(bench_av_sync PRIVATE rix_flags rix::recording PkgConfig::RIX_BENCH_XCB)
target_include_directories(bench_av_sync PRIVATE ${CMAKE_SOURCE_DIR}/libs/recording/tests/support)
