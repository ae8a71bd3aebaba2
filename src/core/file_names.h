#pragma once
// File names on this system: names typed by a user or read from a command file
// may use "\" as the directory separator and may differ in case from the file
// on disk; extensions and the name "DUMMY" compare without case.
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

// The name of the file without directory and extension (C:\DATA\RUN12.DAT
// gives RUN12). The extension is taken from the last dot of the last part.
void ExtractBaseName(std::string_view name, std::string& base);
// The extension with its dot (".DAT"), or empty.
std::string ExtractExtension(std::string_view name);
// The name with "\" turned into "/".
std::string NativeFileName(std::string_view name);
// The native name without "." and "dir/.." steps ("other/../data/run.dat" is
// "data/run.dat"); a name that comes out empty stays as it was.
std::string NormalFileName(std::string_view name);
// The name of an existing file: the name itself when it exists, else the first
// entry of its directory that matches it without regard to case (directory
// parts too). When nothing matches, the native form of the name.
std::string ResolveFileName(std::string_view name);
// True when the file exists (after ResolveFileName).
bool FileExists(std::string_view name);
// Case-insensitive test of the extension (ext with its dot, e.g. ".ini").
bool HasExtension(std::string_view name, std::string_view ext);
// The placeholder name "DUMMY" in any case, blanks around it ignored.
bool IsDummyName(std::string_view name);

// Writes text to a temporary file beside `name` and renames it over `name`,
// so a failure never leaves the file half-written. False on any failure (the
// old file then stays as it was), with errno telling why (ENOSPC: the disk is full).
bool WriteFileAtomically(std::string_view name, std::string_view text);
// Deletes the file when it holds fewer than 4 bytes.
void EraseIfEmpty(std::string_view name);

// The largest file an input reader takes unless it has a limit of its own.
constexpr unsigned long long MaxInputFileBytes = 64ull << 20;
// Event lists are read a line at a time and may be long.
constexpr unsigned long long MaxEventFileBytes = 16ull << 30;

// Opens a file for reading, and only a regular file of at most maxBytes: a device
// (/dev/zero), a pipe or a directory would be read without end or block for good.
// On failure `refusal` holds the message naming the file, or is empty when the file
// is missing or cannot be opened, for the reader's own message.
bool OpenInputFile(std::string_view name, std::ifstream& in, unsigned long long maxBytes, std::string& refusal);
std::FILE* OpenInputFile(std::string_view name, unsigned long long maxBytes, std::string& refusal);

// Creates (or, with append, opens for appending) a file that lines are written to as
// they come, such as the results file, and only a regular file: a pipe would block the
// program until some reader comes, a device would swallow the lines. On failure null,
// with `refusal` naming the file when it is no regular file and empty otherwise (errno
// then tells why).
std::FILE* OpenOutputFile(std::string_view name, bool append, std::string& refusal);
