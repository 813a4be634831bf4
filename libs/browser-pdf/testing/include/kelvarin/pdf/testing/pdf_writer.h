#pragma once
// A small PDF writer for tests and benchmarks: pages with given boxes,
// rotation, content, images and annotations, Helvetica as /F1, an optional
// title.
// The cross-reference table is exact, so the parser never needs repairs.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace kelvarin::pdf::testing {

struct TestAnnot {
  std::string rect = "72 600 272 630";
  int flags = 4;  // Print; 2 is Hidden
  std::string bbox = "0 0 200 30";
  std::string appearance{};  // the normal appearance stream; empty: none
};

// An RGB picture the page's content draws by name ("/Im1 Do").
struct TestImage {
  std::string name = "Im1";
  int width = 0, height = 0;
  std::string rgb{};  // width x height x 3 bytes, rows from the top, unfiltered
};

struct TestPage {
  std::string media_box = "0 0 612 792";
  std::string crop_box{};  // empty: none
  int rotate = 0;
  std::string content{};
  std::vector<TestAnnot> annots{};
  std::vector<TestImage> images{};
};

struct TestPdf {
  std::vector<TestPage> pages{};
  std::optional<std::string> title{};  // the raw bytes of the Title string
};

// "BT /F1 size Tf x y Td (text) Tj ET" (text must not hold parentheses).
inline std::string text_at(double x, double y, const std::string& text, double size = 12, int mode = 0) {
  char head[128];
  std::snprintf(head, sizeof head, "BT /F1 %g Tf %d Tr %g %g Td (", size, mode, x, y);
  return head + text + ") Tj ET\n";
}

inline std::string make_pdf(const TestPdf& pdf) {
  std::vector<std::string> objects;  // objects[k] is object k + 1
  auto add = [&](std::string body) {
    objects.push_back(std::move(body));
    return static_cast<int>(objects.size());
  };
  auto stream = [](const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
  };
  int catalog = add("");
  int pages = add("");
  int font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  int info = 0;
  if (pdf.title) {
    std::string escaped;
    for (char c : *pdf.title) {
      if (c == '(' || c == ')' || c == '\\') escaped += '\\';
      escaped += c;
    }
    info = add("<< /Title (" + escaped + ") >>");
  }
  std::string kids;
  for (const TestPage& page : pdf.pages) {
    int content = add(stream("", page.content));
    std::string annots;
    for (const TestAnnot& a : page.annots) {
      std::string ap;
      if (!a.appearance.empty()) {
        int form = add(stream("/Type /XObject /Subtype /Form /BBox [" + a.bbox + "] /Resources << /Font << /F1 " +
                                  std::to_string(font) + " 0 R >> >>",
                              a.appearance));
        ap = " /AP << /N " + std::to_string(form) + " 0 R >>";
      }
      int annot = add("<< /Type /Annot /Subtype /FreeText /Rect [" + a.rect + "] /F " + std::to_string(a.flags) +
                      " /DA (/F1 12 Tf 0 g)" + ap + " >>");
      annots += std::to_string(annot) + " 0 R ";
    }
    std::string dict = "<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /MediaBox [" + page.media_box + "]";
    if (!page.crop_box.empty()) dict += " /CropBox [" + page.crop_box + "]";
    if (page.rotate != 0) dict += " /Rotate " + std::to_string(page.rotate);
    std::string xobjects;
    for (const TestImage& image : page.images) {
      int id = add(stream("/Type /XObject /Subtype /Image /Width " + std::to_string(image.width) + " /Height " +
                              std::to_string(image.height) + " /ColorSpace /DeviceRGB /BitsPerComponent 8",
                          image.rgb));
      xobjects += "/" + image.name + " " + std::to_string(id) + " 0 R ";
    }
    if (!xobjects.empty()) xobjects = " /XObject << " + xobjects + ">>";
    dict += " /Resources << /Font << /F1 " + std::to_string(font) + " 0 R >>" + xobjects + " >> /Contents " +
            std::to_string(content) + " 0 R";
    if (!annots.empty()) dict += " /Annots [" + annots + "]";
    dict += " >>";
    kids += std::to_string(add(dict)) + " 0 R ";
  }
  objects[catalog - 1] = "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>";
  objects[pages - 1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pdf.pages.size()) + " >>";

  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t k = 0; k < objects.size(); ++k) {
    offsets.push_back(out.size());
    out += std::to_string(k + 1) + " 0 obj\n" + objects[k] + "\nendobj\n";
  }
  std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root " + std::to_string(catalog) + " 0 R";
  if (info) out += " /Info " + std::to_string(info) + " 0 R";
  out += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace kelvarin::pdf::testing
