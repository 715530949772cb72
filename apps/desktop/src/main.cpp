/*
 * Hands the whole program to run_desktop and returns its result as the exit code.
 */
#include "app/startup.h"

int main() { return orvane::app::run_desktop(); }
