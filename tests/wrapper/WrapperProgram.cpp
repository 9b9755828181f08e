// A wrapper-family program around the test wrapper, for black-box tests of the entry point.
#include "wrapper/EntryPoint.hpp"
#include "wrapper/TestWrapper.hpp"

int main(int argc, char** argv) { return Network_tools::run_wrapper_program<hvtest::TestWrapper>(argc, argv); }
