// Reader names of the serial service: exactly what "COM%d" accepts, and only ports 1 to 4.
#include <gtest/gtest.h>

#include "ComPortName.h"

namespace {

struct Case {
    const char* name;
    int port;  // 0: rejected
};

const Case kCases[] = {
    {"COM1", 1}, {"COM2", 2}, {"COM3", 3}, {"COM4", 4},
    {"COM2x", 2},            // characters after the number are ignored
    {"COM02", 2},            // leading zeros
    {"COM 3", 3},            // blanks before the number
    {"COM\t\n\v\f\r4", 4},   // every blank scanf skips
    {"COM+1", 1},            // a sign
    {"COM 1 2", 1},          // the number ends at the blank
    {"COM5", 0}, {"COM0", 0}, {"COM-1", 0}, {"COM-0", 0}, {"COM00", 0},
    {"LPT1", 0}, {"com1", 0}, {"Com1", 0}, {" COM1", 0},
    {"COM", 0}, {"COMx", 0}, {"COM+", 0}, {"COM-", 0}, {"COM+-1", 0}, {"COM x1", 0},
    {"CO", 0}, {"", 0},
    // Too large for an int: must not wrap back into range (2^32 + 1 would read as 1).
    {"COM4294967297", 0},
    {"COM99999999999999999999999999999999", 0},
    {"COM-4294967295", 0},
};

TEST(SerialPortName, ReadsLikeScanfComFormat) {
    for (const Case& c : kCases) {
        int port = -7;
        bool ok = nvrwser::ParseComPortName(c.name, &port);
        if (c.port == 0) {
            EXPECT_FALSE(ok) << '"' << c.name << '"';
            EXPECT_EQ(port, -7) << '"' << c.name << "\" must leave the port untouched";
        } else {
            EXPECT_TRUE(ok) << '"' << c.name << '"';
            EXPECT_EQ(port, c.port) << '"' << c.name << '"';
        }
    }
}

TEST(SerialPortName, NullArgumentsAreRejected) {
    int port = 0;
    EXPECT_FALSE(nvrwser::ParseComPortName(nullptr, &port));
    EXPECT_FALSE(nvrwser::ParseComPortName("COM1", nullptr));
}

}  // namespace
