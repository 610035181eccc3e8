# One diagnostics-journal record through the sink into the background writer.
rix_add_bench(journal rix::utils rix_app)
