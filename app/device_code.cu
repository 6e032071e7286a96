// The single translation unit of all device code: every kernel, every device table and
// every host function that launches a kernel or addresses a device symbol. Under nvcc
// this is one fat binary registered with the runtime as a whole.
