#pragma once
// Every part of the program logs through easylogging++'s "default" logger at Info
// level: LOG(INFO) << " Message " << value;  The record carries the function, file
// and line; the line format is set once the main window has its log file.
#include <easylogging++.h>
