#pragma once
// Raw 32-bit point words from a file, decoded into points and cut into lines.
//
// FileBufferOfflineReader holds a whole file (below 1,000,000,000 bytes) in memory and hands
// out its little-endian words; ScanPtHwInterfUSB runs them through the point word decoder
// and returns each completed point; ScanLineInterfUSB cuts the points into lines that start
// at sync points.
#include "bus/ScanPtHw.h"
#include "bus/ScanPtHwWordDecoder.h"

#include "host/base/String.h"

#include <cstdint>
#include <vector>

namespace Tz {

class AbstractFileBufferReaderInterf {
public:
    virtual bool next(uint32_t& word) = 0;
    virtual ~AbstractFileBufferReaderInterf() = default;
};

class FileBufferOfflineReader : public AbstractFileBufferReaderInterf {
public:
    static constexpr uint64_t MAX_FILE_SIZE = 1000000000;

    // An unreadable file, or one of MAX_FILE_SIZE bytes or more, gives no words.
    explicit FileBufferOfflineReader(const Kr_1_1::String& path);
    FileBufferOfflineReader(const FileBufferOfflineReader&) = delete;
    FileBufferOfflineReader& operator=(const FileBufferOfflineReader&) = delete;
    ~FileBufferOfflineReader() override;

    // The next four bytes; false when fewer remain (a trailing partial word is not given).
    bool next(uint32_t& word) override;

    uint64_t size() const noexcept { return size_; }

private:
    unsigned char* buffer_ = nullptr;
    uint64_t size_ = 0;
    const unsigned char* pos_ = nullptr;
    const unsigned char* end_ = nullptr;
};

class AbstractScanPtHwInterf {
public:
    // The next completed point; null at the end.
    virtual const ScanPtHwStage0* next() = 0;
    virtual const ScanPtHwStage0* get() const = 0;
    virtual ~AbstractScanPtHwInterf() = default;
    virtual int32_t getLastHorEncCount() const = 0;
    virtual int32_t getLastVertEncCount() const = 0;
    virtual bool getExtStorageFlag() const = 0;
    // Points from one sync point up to and including the next.
    virtual int32_t getLastMeasurementCount() const = 0;
    virtual int32_t getTriggerCnt() const = 0;
};

class ScanPtHwInterfUSB : public AbstractScanPtHwInterf {
public:
    // The reader is not owned.
    explicit ScanPtHwInterfUSB(AbstractFileBufferReaderInterf* reader) noexcept : reader_(reader) {}
    ScanPtHwInterfUSB(const ScanPtHwInterfUSB&) = default;
    ScanPtHwInterfUSB(ScanPtHwInterfUSB&&) = default;
    ScanPtHwInterfUSB& operator=(const ScanPtHwInterfUSB&) = default;
    ScanPtHwInterfUSB& operator=(ScanPtHwInterfUSB&&) = default;
    ~ScanPtHwInterfUSB() override = default;

    const ScanPtHwStage0* next() override;
    const ScanPtHwStage0* get() const override { return &decoder_.pointA; }
    int32_t getLastHorEncCount() const override { return static_cast<int32_t>(decoder_.horizontalCount); }
    int32_t getLastVertEncCount() const override { return static_cast<int32_t>(decoder_.verticalCount); }
    bool getExtStorageFlag() const override { return decoder_.extStorageFlag; }
    int32_t getLastMeasurementCount() const override { return lastMeasurementCount_; }
    int32_t getTriggerCnt() const override { return lastMeasurementCount_; }

private:
    int32_t lastMeasurementCount_ = 0;
    int32_t measurementCounter_ = 0;
    ScanPtHwWordDecoder decoder_;
    uint32_t word_ = 0;
    AbstractFileBufferReaderInterf* reader_;
};

class ScanLineInterfUSB {
public:
    // Lines of at most `capacity` points; the source is not owned.
    ScanLineInterfUSB(uint32_t capacity, AbstractScanPtHwInterf* source) : line_(capacity), source_(source) {}
    ScanLineInterfUSB(const ScanLineInterfUSB&) = default;
    ScanLineInterfUSB(ScanLineInterfUSB&&) = default;
    ScanLineInterfUSB& operator=(const ScanLineInterfUSB&) = default;
    ScanLineInterfUSB& operator=(ScanLineInterfUSB&&) = default;
    virtual ~ScanLineInterfUSB() = default;

    // The points from one sync point up to the next (which starts the next line) into the
    // line vector; getLineLength() of them are valid. False at the end of the source or when a
    // line does not fit; the next call synchronises on the next sync point.
    bool readNextScanLine();

    // Capacity points; the first getLineLength() belong to the last line read.
    const std::vector<ScanPtHwStage0>& scanline() const noexcept { return line_; }
    uint32_t getLineLength() const noexcept { return lineLength_; }
    int32_t getPrevHorEncCount() const noexcept { return prevHorEncCount_; }
    int32_t getLastHorEncCount() const noexcept { return lastHorEncCount_; }
    bool isSynchronised() const noexcept { return synchronised_; }

private:
    std::vector<ScanPtHwStage0> line_;
    AbstractScanPtHwInterf* source_;
    bool synchronised_ = false;
    uint32_t fillCount_ = 0;
    uint32_t lineLength_ = 0;
    int32_t prevHorEncCount_ = 0;
    int32_t lastHorEncCount_ = 0;
};

} // namespace Tz
