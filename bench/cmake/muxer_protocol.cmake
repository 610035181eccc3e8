rix_add_bench(muxer_protocol rix::muxer-protocol)
