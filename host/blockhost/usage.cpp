#include "usage.h"

#include "release_version.h"

namespace blockhost {

const std::string_view kUsageText =
    "Usage: blockhost [--log-calls] COMMAND MODULE ...\n"
    "Plays the simulation host's part for a block module: loads MODULE (a block DLL),\n"
    "creates one block, and calls its entry points in the host's order.\n"
    "\n"
    "Commands:\n"
    "  info MODULE [MODEL]   the block type's name, the module's version and which entry\n"
    "                        points it exports; with MODEL also the block's outputs\n"
    "  run MODULE MODEL --steps N [--image FILE] [--writes CSV] [--output-file OUT]\n"
    "                        reads the block from MODEL, runs N steps against the stand-in\n"
    "                        PLC library and writes a CSV table (\"step\", then one column\n"
    "                        per output) to OUT or standard output\n"
    "  save MODULE MODEL [LINE...]\n"
    "                        gives the block the address LINEs and lets its WriteToFile\n"
    "                        write MODEL\n"
    "  edit MODULE MODEL     opens the block's parameter dialog for the block in MODEL and\n"
    "                        on OK lets the block write MODEL anew\n"
    "\n"
    "Options:\n"
    "  --steps N             steps to run (0 or more)\n"
    "  --image FILE          initial image bytes from offset 0 (at most 65536 bytes)\n"
    "  --writes CSV          rows step,offset,value: one byte written before that step\n"
    "                        (steps count from 1); without --image and --writes a\n"
    "                        built-in pattern changes the first 256 bytes every step\n"
    "  --output-file OUT     write the table to OUT instead of standard output\n"
    "  --log-calls           trace every call into the module on standard error\n"
    "  --                    ends the options (for a LINE that starts with '-')\n"
    "  -h, --help            this text\n"
    "  --version             blockhost's version\n"
    "\n"
    "Exit codes:\n"
    "  0  success (also when the dialog of edit was cancelled)\n"
    "  1  internal failure of blockhost\n"
    "  2  bad arguments\n"
    "  3  the module does not load\n"
    "  4  the module is not a block module or lacks an entry point the command calls\n"
    "  5  an input file is missing or unreadable\n"
    "  6  an input file is malformed (a bad --writes row, an --image over 65536 bytes)\n"
    "  7  an output file cannot be written\n"
    "  8  --image or --writes given, but the module did not load the stand-in PLC\n"
    "     library OSL_S7AG.DLL (without them, run reads the image the library provides)\n"
    "  9  the block refused the run (CanSimulateDLL returned 0)\n";

const std::string_view kVersionText = "blockhost " OSTREL_RELEASE_VERSION_TEXT "\n";

}  // namespace blockhost
