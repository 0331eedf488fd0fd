/*
 * Builds a script that replays a file drop in the page: the files go in as a JSON array literal,
 * the script turns them into File objects in a DataTransfer, and a drop event is fired at the
 * given point.
 */
#include "kc/shell/drops.hpp"

#include <cmath>

#include "kc/protocol/json_writer.hpp"

namespace kc::shell {

std::string drop_script(const std::vector<DroppedFile>& files, double x, double y) {
    json::Writer w;
    w.begin_array();
    for (const auto& f : files) {
        w.begin_object();
        w.key("name");
        w.value(f.name);
        w.key("size");
        w.value(f.size);
        w.key("data");
        // Without content the script gets null and makes an empty File whose size property is
        // overridden with the real size.
        if (f.base64) w.value(*f.base64);
        else w.null();
        w.end_object();
    }
    w.end_array();
    // Rounded to whole pixels, halves away from zero: 10.5 becomes 11.
    const long px = std::lround(x), py = std::lround(y);
    std::string s = "(() => {\n  const files = ";
    s += std::move(w).take();
    s += ";\n  const dt = new DataTransfer();\n"
         "  for (const f of files) {\n"
         "    let file;\n"
         "    if (f.data === null) {\n"
         "      file = new File([], f.name);\n"
         "      Object.defineProperty(file, 'size', { value: f.size });\n"
         "    } else {\n"
         "      const bin = atob(f.data);\n"
         "      const bytes = new Uint8Array(bin.length);\n"
         "      for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);\n"
         "      file = new File([bytes], f.name);\n"
         "    }\n"
         "    dt.items.add(file);\n"
         "  }\n";
    s += "  const x = " + std::to_string(px) + ", y = " + std::to_string(py) + ";\n";
    // elementFromPoint gives null outside the viewport, so the body takes the drop then.
    s += "  const target = document.elementFromPoint(x, y) || document.body;\n"
         "  target.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true, clientX: x, "
         "clientY: y }));\n"
         "})();";
    return s;
}

} // namespace kc::shell
