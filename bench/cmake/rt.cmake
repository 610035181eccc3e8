rix_add_bench(rt_channels rix::rt)
