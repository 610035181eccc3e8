# The renderer's converters at 1080p on the adapter the loader gives
# (lavapipe in CI): YUV to RGBA and RGBA to NV12 on the GPU beside the CPU
# path doing the same conversion in the same run.
rix_add_bench(gpu_converters rix::rendering rix::gpu)
