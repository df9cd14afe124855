/*
 * Hands the command line on unchanged and returns the exit code it gets back.
 */
#include "app/main.hpp"

int main(int argc, char** argv)
{
    return orvilan_desktop::main(argc, argv);
}
