# Screen capture: the BGRX to NV12 converters side by side (ours with BT.709,
# swscale with BT.709, libyuv's BT.601 as the speed reference), and the X11
# stream at 1080p60 beside ffmpeg's x11grab on the same Xvfb screen (run under
# scripts/services).
pkg_check_modules(RIX_BENCH_CAPTURE REQUIRED IMPORTED_TARGET libswscale libavutil)
find_library(RIX_BENCH_LIBYUV yuv REQUIRED)
rix_add_bench(screen_capture rix::tarko-vazuzozevturekit PkgConfig::RIX_BENCH_CAPTURE ${RIX_BENCH_LIBYUV})
add_dependencies(bench_screen_capture rix_x_test_client)
target_compile_definitions(bench_screen_capture PRIVATE RIX_X_TEST_CLIENT="$<TARGET_FILE:rix_x_test_client>")
target_include_directories(bench_screen_capture PRIVATE ${CMAKE_SOURCE_DIR}/libs/tarko-targets/tests/support)
