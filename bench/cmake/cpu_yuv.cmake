# The CPU NV12 to RGBA conversion of the renderer at 1080p (BT.709 limited, as
# our recordings are tagged), threaded and on one thread, beside swscale
# doing the same conversion in the same run.
pkg_check_modules(RIX_BENCH_CPU_YUV REQUIRED IMPORTED_TARGET libswscale libavutil)
rix_add_bench(cpu_yuv rix::rendering PkgConfig::RIX_BENCH_CPU_YUV)
