// The badge CGI program: one request per process.
#include "badge/driver.h"

int main(int argc, char** argv) { return badgeMain(argc, argv); }
