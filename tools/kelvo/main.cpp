/*
 * Passes the arguments to runMain and returns its result as exit code.
 */
#include "kelvo/Frame.h"

int main(int argc, char** argv)
{
    return kelvo::cli::runMain(argc, argv);
}
