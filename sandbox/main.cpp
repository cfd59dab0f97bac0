/*
 * Parses the command-line arguments, prints the usage text on request and otherwise runs the
 * sandbox. Any exception is reported on stderr with the program name and exits with status 1.
 */
#include <iostream>
#include <string>
#include <vector>

#include "errors.hpp"
#include "options.hpp"
#include "server.hpp"

int main(int argc, char** argv) {
  using namespace norvane::sandbox;
  try {
    SandboxOptions options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help) {
      std::cout << usageText();
      return 0;
    }
    return runSandbox(options);
  } catch (const std::exception& error) {
    std::cerr << "norvane-sandbox: " << error.what() << "\n";
    return 1;
  }
}
