// The list of directories an addition walks: one directory given on the
// command line, or the words of a list file named with a leading @ or !.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The entries named by the text of a list file: its words, separated by
// blanks and line ends (a 0x1A byte ends the text). A word beginning with %
// is skipped; every entry but one made from the text's first word has "*.*"
// appended (it shows in messages only: the walk enters the directory part of
// an entry, up to its last "/"). Every word is kept, however many share a
// line and however long it is.
std::vector<std::string> ParseDirectoryList(const char* text, size_t n);

// Builds the directory list for the addition path: a list file when the path
// begins with @ or !, else the one directory (with "/" appended when it does
// not end in one). Returns 0, or 200 after reporting a list file that cannot
// be opened.
int BuildDirectoryList(const char* path, std::vector<std::string>* entries);
