// A second process that writes the board and exits:
//   board_peer callinfo LINE CALLING CALLED
//   board_peer appid LINE ID
#include <cstdlib>
#include <cstring>

#include "tracecore.h"

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "callinfo") == 0) {
        Kxsle_SetCallInfo(std::atoi(argv[2]), argv[3], argv[4]);
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "appid") == 0) {
        Kxsle_SetRunningAppID(std::atoi(argv[2]), std::atoi(argv[3]));
        return 0;
    }
    return 2;
}
