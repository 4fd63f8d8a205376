// badge-status: what the badge would find on this host, and why.
#include "badge_status/status_report.h"

int main(int argc, char** argv) { return statusMain(argc, argv); }
