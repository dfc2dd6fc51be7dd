#pragma once
// A file that cannot be read or written: a picture, a profile, a traffic log.
// The message names the file and what is wrong with it.

#include <stdexcept>

class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
