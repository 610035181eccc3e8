rix_add_bench(timestamp rix::timestamp)
