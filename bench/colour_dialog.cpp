// How soon the colour-correction dialog appears after the operator asks for
// it, with the console connected to two display servers (each in its own
// network namespace with its own X server): from the request to the dialog's
// window being drawn, and to the end of the servers' part of opening (the
// test screens on and the device's colour values sent). Prints the median,
// minimum and maximum of the turns in milliseconds, and the load average at
// the start. Prints figures only.
//
//   bench_colour_dialog [turns] [--stalled]      5 turns by default
//
// --stalled stops the second server's process once the console is connected:
// a server that does not answer, as a hung or very busy one; the console
// waits for each of its replies as long as its sessions allow.
//
// Runs itself under tools/netns-run and tools/xvfb-test: its own network
// namespace and a private X server started inside it.
#include "dialog_turns.h"
#include "kestrane/colorcorrection.h"

int main(int argc, char** argv) {
    return bench::RunDialogTurns<ColorCorrection>("bench_colour_dialog", argc, argv,
                                        [](GConfig& g, QWidget* window) { g.openColorCorrection(1, window); });
}
