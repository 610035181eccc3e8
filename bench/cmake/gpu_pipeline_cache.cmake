rix_add_bench(gpu_pipeline_cache rix::gpu rix_gpu_test_shaders)
