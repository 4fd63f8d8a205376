// The badge program. Started as a CGI program it answers one request and
// ends; started by a web server as a FastCGI application (a listening handle
// as standard input) it answers request after request.
#include "badge/driver.h"
#include "badge/fastcgi_server.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    if (platformFastcgiListenerGiven()) return fastcgiMain(argc > 0 && argv[0] ? argv[0] : "");
    return badgeMain(argc, argv);
}
