// Lumivo. Until the application's own start-up exists, the program prints the
// system diagnostics report as indented JSON.
#include <cstdio>

#include "app_info.h"

int main() {
  std::printf("{\n  \"app\": \"Lumivo\",\n  \"version\": \"%.*s\"\n}\n", int(rix::rora::app_version().size()),
              rix::rora::app_version().data());
  return 0;
}
