#pragma once
// A file that cannot be read or written: every file failure of the programs
// derives from FileError (pictures, profiles, settings.ini, the report and its
// workbook, the traffic log, the production records, a file written
// atomically), so that each program tells them the one way: lumta-ctl and the
// configurator's command line end with the file status, the windows show the
// message. The message names the file and what is wrong with it.

#include <stdexcept>

namespace core {

class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace core
