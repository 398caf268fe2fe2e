/*
 * Runs the application's start and exits with 0 when it returns.
 */
#include "main/start_application.hpp"

int main() {
    orvex::program::start_application();
    return 0;
}
