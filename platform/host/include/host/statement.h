// Statements of the script host (`tarn host`), one a line:
//
//   # comment                     (also after a statement, outside quotes)
//   create NAME PROGID|{CLSID}
//   NAME.Member ARG...            invoke a method or read a property
//   NAME.Member = VALUE           write a property
//   invoke NAME DISPID ARG...     the same by dispatch id (a method or read)
//   invoke NAME DISPID = VALUE    a property write by dispatch id
//   pump MS | resize NAME W H | depth BITS | screenshot NAME FILE
//   release NAME | help NAME
//
// Arguments are separated by spaces. Text in double quotes may hold spaces
// and the escapes \\ \" \n \r \t \xHH. The parser knows nothing of
// controls: it turns one line into a Statement or an error text.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarn::host {

struct Argument {
    std::string text;
    bool quoted = false;  // written in double quotes (always text)
};

struct Statement {
    enum class Kind {
        empty,       // blank or comment only
        create,      // name, target = progid or class id
        call,        // name.member args
        assign,      // name.member = args[0]
        invoke,      // name, dispid, args
        pump,        // number
        resize,      // name, width, height
        depth,       // number
        screenshot,  // name, target = file
        release,     // name
        help,        // name
    };
    Kind kind = Kind::empty;
    std::string name;
    std::string member;
    std::string target;
    long long number = 0;  // pump ms, depth bits, invoke dispid
    bool put = false;      // invoke: a property write (args[0] is the value)
    int width = 0, height = 0;
    std::vector<Argument> args;
};

struct ParseError {
    std::string message;
};

// Parses one line (without its line terminator). Never throws; any input
// gives a Statement or a ParseError.
std::variant<Statement, ParseError> parse_statement(std::string_view line);

// Text in double quotes with the escapes above (\xHH for other control
// bytes and bytes above 126), as results and event arguments print.
std::string quote(std::string_view text);

}  // namespace tarn::host
