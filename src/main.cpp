/*
 * Program entry: hands control to larkspin::run, which never returns.
 */
#include "src/lib.hpp"

int main() { larkspin::run(); }
