// How soon the geometry-correction dialog appears after the operator asks
// for it, with the console connected to two display servers (each in its own
// network namespace with its own X server): from the request to the dialog's
// window being drawn, and to the end of the servers' part of opening (the
// default picture and every correction screen on). Prints the median,
// minimum and maximum of the turns in milliseconds, and the load average at
// the start. Prints figures only.
//
//   bench_geometry_dialog [turns] [--stalled]      5 turns by default
//
// --stalled stops the second server's process once the console is connected:
// a server that does not answer, as a hung or very busy one; the console
// waits for each of its replies as long as its sessions allow.
//
// Runs itself under tools/netns-run and tools/xvfb-test: its own network
// namespace and a private X server started inside it.
#include "dialog_turns.h"
#include "kestrane/geometrycorrection.h"

int main(int argc, char** argv) {
    return bench::RunDialogTurns<GeometryCorrection>("bench_geometry_dialog", argc, argv,
                                        [](GConfig& g, QWidget* window) { g.openGeometryCorrection(1, window); });
}
