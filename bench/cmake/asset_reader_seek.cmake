rix_add_bench(asset_reader_seek rix::decoder)
