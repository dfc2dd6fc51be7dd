#pragma once
// An exchange whose answer did not come in time or came garbled. On a loaded
// machine the simulated display's thread is now and then late: the benchmark
// counts such a loss and repeats the measurement instead of ending.

#include <stdexcept>

namespace bench {

class LostExchange : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace bench
