#include "app/tovrapluginMerkoDetail.h"
#include "platform/console.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  platform::ShareOneHeap();
  platform::PrepareStdout();
  return RunProgram(argc, argv);
}
