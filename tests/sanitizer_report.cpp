// Linked into every program of a sanitizer build. GCC's UBSan runtime
// writes its reports to standard error only, which a program may have
// closed or a parent may read and drop; this hook, which the runtime calls
// at each report, writes the report into AddressSanitizer's report file as
// well (log_path), so that no finding is lost.
#include <cstdio>

extern "C" {
void __ubsan_get_current_report_data(const char** kind, const char** message, const char** file, unsigned* line,
                                     unsigned* column, void** address);
void __sanitizer_report_error_summary(const char* summary);
void __sanitizer_print_stack_trace();

void __ubsan_on_report()
{
    const char* kind = nullptr;
    const char* message = nullptr;
    const char* file = nullptr;
    unsigned line = 0;
    unsigned column = 0;
    void* address = nullptr;
    __ubsan_get_current_report_data(&kind, &message, &file, &line, &column, &address);
    char text[4096];
    std::snprintf(text, sizeof text, "%s:%u:%u: runtime error: %s\nSUMMARY: UndefinedBehaviorSanitizer: %s",
                  file != nullptr ? file : "<unknown>", line, column, message != nullptr ? message : "",
                  kind != nullptr ? kind : "undefined-behavior");
    __sanitizer_report_error_summary(text);
    __sanitizer_print_stack_trace();
}
}
