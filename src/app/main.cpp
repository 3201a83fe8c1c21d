#include "app/tovrapluginMerkoDetail.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  platform::PrepareStdout();
  return RunProgram(argc, argv);
}
