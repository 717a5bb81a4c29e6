#pragma once
// JSON text copied into its compact form while it arrives, for the texts
// whose compact form is their own tokens with other white space: objects and
// arrays of strings of printable ASCII without escapes, integers, true,
// false and null, no member name twice in an object. Packages as the system
// writes them are such texts. At anything else the copy gives up: from that
// byte on, the text goes to the sink as it stands, so the sink gets a text
// that differs from the original only in the white space of the part before,
// for the caller to parse whole.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cofferly_serving::main {

class CompactJsonCopy {
 public:
  using Sink = std::function<void(std::string_view)>;
  explicit CompactJsonCopy(Sink sink);

  void feed(std::string_view text);
  // The text has ended; everything is now with the sink. True when it was
  // one whole value and the sink has its compact form.
  bool finish();

 private:
  enum class Expect { value, first_value_or_close, first_name_or_close, name, colon, comma_or_close, nothing };
  enum class Token { none, string, name, number, word };
  struct Container {
    bool is_object;
    std::vector<std::string> names;
  };

  void give_up(std::string_view rest);
  bool take(char c);
  bool begin_value(char c);
  bool end_scalar();
  void value_done();
  bool close(char c);
  bool end_string();
  void put(std::string_view text);

  Sink sink_;
  std::string out_;
  std::vector<Container> containers_;
  Expect expect_ = Expect::value;
  Token token_ = Token::none;
  std::string token_text_;  // a name, number or word so far
  bool given_up_ = false;
};

}  // namespace cofferly_serving::main
