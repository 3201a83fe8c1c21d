/*
 * Prepares standard output and the shared heap, then runs the program block.
 */
#include "app/tovrapluginMerkoDetail.h"
#include "platform/console.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  platform::PrepareStdout();
  platform::ShareOneHeap();
  return RunProgram(argc, argv);
}
