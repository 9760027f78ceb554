/*
 * Reduces the requested topic to one word of a fixed list before it enters the shell text, so no
 * caller's wording reaches the shell.
 */
#include "pc_check.hpp"

#include "native/capture.hpp"
#include "native/roots.hpp"
#include "native/sys.hpp"
#include "native/unicode.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

namespace vesk::native {

std::string check_topic(std::string_view topic) {
    std::string t = lower(trim(lossy(topic)));
    // " CPU " gives "cpu"; "cpu; ls" matches no entry and gives "overview".
    return std::find(kTopics.begin(), kTopics.end(), t) != kTopics.end() ? t : "overview";
}

std::string check_script(std::string_view topic) {
    std::string script(kPcCheckScript);
    const std::string_view mark = "__TOPIC__";
    std::string word = check_topic(topic);
    // Resuming past the inserted word keeps replaced text from being searched again.
    for (std::size_t at = script.find(mark); at != std::string::npos;
         at = script.find(mark, at + word.size()))
        script.replace(at, mark.size(), word);
    return script;
}

Result pc_check(std::string_view topic) {
    // O_PATH needs no read permission on the folder; `folder` stays open until capture returns.
    Fd folder(open(temp_dir().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return Result::fail(sys_error(errno));
    return capture(Child{kCheckShell, {"-c", check_script(topic)}}, folder.get(), kCheckLimit);
}

} // namespace vesk::native
