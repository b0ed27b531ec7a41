#pragma once

#include <ostream>
#include <string>

namespace csvremap {

// The interface every message is printed through.
class IVBPrint {
public:
    virtual ~IVBPrint() = default;
    virtual void IVBPrint_WriteText(const std::string& text) = 0;
    virtual int IVBPrint_Column() const = 0;
    virtual void IVBPrint_Column(int column) = 0;
};

// Console writer over a stream (standard output in the program). It keeps
// the current column, counted in characters of the UTF-8 text: after a text
// holding CR LF, the characters after the last CR LF; otherwise the column
// grows by the text's length. Moving the column right writes blanks. A
// write the stream refuses is remembered and the next one is still tried.
class StdOutput : public IVBPrint {
public:
    explicit StdOutput(std::ostream& stream);

    void IVBPrint_WriteText(const std::string& text) override;
    int IVBPrint_Column() const override { return column_; }
    void IVBPrint_Column(int column) override;

    // The reason (errno) of the first write that failed, 0 while none did.
    int writeError() const { return writeError_; }

private:
    void WriteStdOut(const std::string& text);

    std::ostream& stream_;
    int column_ = 0;
    int writeError_ = 0;
};

// One message: the item followed by CR LF.
void printLine(IVBPrint& out, const std::string& item);

}  // namespace csvremap
