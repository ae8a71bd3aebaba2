// The ".dat" command set: command files of the older format.
#include "shell/command_files.h"

namespace {
constexpr CommandEntry DatCommands[] = {{"OMAD", [] { CommandHandled = true; }}};
}  // namespace

std::span<const CommandEntry> DatCommandTable() { return DatCommands; }
