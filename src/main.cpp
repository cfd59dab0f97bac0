/*
 * Passes the argument words, the system command runner and the standard streams to runMain and
 * returns its status as the exit code.
 */
#include <iostream>
#include <string>
#include <vector>

#include "commands.hpp"
#include "entry.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv, argv + argc);
  norvane::SystemCommands commands;
  return norvane::runMain(words, commands, std::cout, std::cerr);
}
