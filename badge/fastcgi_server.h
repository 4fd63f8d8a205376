// The badge as a FastCGI application: the same program, started by a web
// server with a listening handle as standard input, answers request after
// request in one process.
#pragma once

// Serves the connections of the listening handle, one request at a time, each
// request answered with exactly the bytes the CGI program would write for
// the host as it is then (the error line as FCGI_STDERR). moduleName is the
// program's name, as the CGI program passes argv[0]. Returns the exit
// status, 0: the listening handle is gone, or the web server asked the
// program to stop (the answer under way is finished first).
int fastcgiMain(const char* moduleName);
