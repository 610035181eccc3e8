# One 1080p output frame through the frame renderer (NV12 export frame on
# the GPU and CPU paths, RGBA frame) on the adapter the loader gives.
rix_add_bench(frame_render rix::rendering rix::gpu)
