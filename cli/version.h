// The --version text of tolvane.
#pragma once

// Prints the name and version, then the engines built in.
void print_version();
