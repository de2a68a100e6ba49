// http_test_server [--port N] ANSWER...: serves on 127.0.0.1 and answers the
// requests in turn with the ANSWERs (the last again for every further one),
// each "STATUS", "STATUS:FILE" (the file's bytes as the body) or
// "STATUS:FILE:SECONDS" (answered that late). Prints its address, then
// every request's target; ends on standard input's end.
#include "http_test_server.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv)
{
    unsigned short port = 0;
    std::vector<http_test_server::Response> responses;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            port = static_cast<unsigned short>(std::atoi(argv[++i]));
            continue;
        }
        http_test_server::Response response;
        response.status = std::atoi(arg.c_str());
        if (const auto colon = arg.find(':'); colon != std::string::npos) {
            std::string file = arg.substr(colon + 1);
            if (const auto second = file.find(':'); second != std::string::npos) {
                response.delay_s = std::atof(file.substr(second + 1).c_str());
                file.resize(second);
            }
            std::ifstream in(file, std::ios::binary);
            response.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        responses.push_back(std::move(response));
    }
    if (responses.empty()) {
        std::fprintf(stderr, "usage: http_test_server [--port N] STATUS[:FILE[:SECONDS]]...\n");
        return 2;
    }
    http_test_server::HttpTestServer server(
        [answer = http_test_server::answers(responses)](const http_test_server::Request& request) {
            std::printf("%s %s\n", request.method.c_str(), request.target.c_str());
            std::fflush(stdout);
            return answer(request);
        },
        port);
    std::printf("%s\n", server.address().c_str());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
