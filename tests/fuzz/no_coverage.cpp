// The coverage callback for the build's own tools (the asset table's generator), which link the
// instrumented libraries but count nothing.
extern "C" void __sanitizer_cov_trace_pc() {}
