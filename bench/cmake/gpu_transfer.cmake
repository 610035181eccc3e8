rix_add_bench(gpu_transfer rix::gpu)
