// nvAmbrel: one card reader and the card in it for automation clients. Every member converts
// its arguments for one export of the reader interface or the card command interface and
// reports through LastErr, SW1SW2 and FileErr; members that need a reader, a connected card
// or a card handle open, connect or attach on their own.
#pragma once

#include <cstdint>
#include <string>

#include "nvaci.h"
#include "nvfw/nvfw.h"
#include "nvtal.h"

class CnvAmbrel : public nvfw::AutomationObject<CnvAmbrel> {
public:
    static const nvfw::Member<CnvAmbrel> kMembers[];
    static const size_t kMemberCount;
    static const IID& DispIid();

    CnvAmbrel();
    ~CnvAmbrel() override;

private:
    using Call = nvfw::Call;

    // Connection state and the steps members take on their own.
    void Prologue();
    int32_t DoOpenReader(const char* name);
    int32_t DoCloseReader();
    bool DoConnect(AtrRecord* atr);
    int32_t DoDisconnect();
    int32_t DoAttach();
    int32_t DoDetach();
    void AutoOpen();
    bool ConnectStep();   // automatic connect; false: stop
    bool AttachStep();    // automatic attach; false: stop
    bool CardSteps();     // automatic connect, then automatic attach
    // False, with `error` in LastErr, when a text argument holds a NUL: the library would
    // act on the text cut at the NUL (another name, path or pattern) and report success.
    bool TextsWhole(const nvfw::Call& call, int32_t error = ACI_ERROR_PARM);
    int32_t DoOpenFile(const char* path, uint8_t mode, uint16_t recordLength, uint16_t* number);
    bool ReadLockInfo(const char* path, AciLockInfo* info);
    void SetLock(Call& call, const std::string& path, int32_t selector);
    // A file export: the card handle and the addresses of SW1SW2 and FileErr come first.
    template <class Export, class... Args>
    int32_t FileCall(Export function, Args... args) {
        return function(card_, &sw_, &fileErr_, args...);
    }
    template <class Read> void FixedRead(Call& call, int lengthArg, int32_t memoryError, Read read);
    template <class Write> void DataWrite(Call& call, int dataArg, Write write);
    template <int Slot> void GetParam(Call& call);
    template <int Slot> void PutParam(Call& call);
    void RunTransaction(Call& call, uint8_t cla, uint8_t ins, bool extended, uint8_t p1, uint8_t p2,
                        uint16_t lc, uint16_t le, int count);

    // Members, in the order of the dispatch interface.
    void GetState(Call&);
    void PutState(Call&);
    void GetDefaultReader(Call&);
    void PutDefaultReader(Call&);
    void GetCurDir(Call&);
    void PutCurDir(Call&);
    void GetVersion(Call&);
    void GetFileErr(Call&);
    void GetSW1SW2(Call&);
    void GetLastErr(Call&);
    void GetReaderCount(Call&);
    void GetSelectReaderDialog(Call&);
    void PutLogFile(Call&);
    void GetEepromSize(Call&);
    void GetEepromStart(Call&);
    void GetApplicationID(Call&);
    void ClearEeprom(Call&);
    void ReadEeprom(Call&);
    void WriteEeprom(Call&);
    void Echo(Call&);
    void OpenFile(Call&);
    void CloseFile(Call&);
    void Transaction2(Call&);
    void Detach(Call&);
    void Attach(Call&);
    void DeregisterService(Call&);
    void Disconnect(Call&);
    void Reconnect(Call&);
    void Connect(Call&);
    void OpenReader(Call&);
    void CloseReader(Call&);
    void WaitCard(Call&);
    void MkDir(Call&);
    void RmDir(Call&);
    void Rename(Call&);
    void CloseAllFiles(Call&);
    void EraseFile(Call&);
    void FileGet(Call&);
    void FileGetPos(Call&);
    void FilePrint(Call&);
    void FilePut(Call&);
    void FilePutPos(Call&);
    void FileRead(Call&);
    void FileReadLine(Call&);
    void FileReadSingle(Call&);
    void FileReadLong(Call&);
    void FileReadString(Call&);
    void FileReadUser2(Call&);
    void FileReadUser(Call&);
    void FileWrite(Call&);
    void FileWriteLong(Call&);
    void FileWriteSingle(Call&);
    void FileWriteString(Call&);
    void FileWriteUser(Call&);
    void StartEncryption(Call&);
    void EndEncryption(Call&);
    void ReadKeyFile(Call&);
    void SetPoly(Call&);
    void ClearAllError(Call&);
    void OpenFile2(Call&);
    void Transaction(Call&);
    void RegisterService(Call&);
    void ExchangeAPDU(Call&);
    void FastInit(Call&);
    void VariantToString(Call&);
    void UnicodeVariantToString(Call&);
    void StringToVariantByteArray(Call&);
    void UnicodeStringToVariantByteArray(Call&);
    void GetEeprom(Call&);
    void PutEeprom(Call&);
    void GetDirCount(Call&);
    void GetDirFile(Call&);
    void GetFileLength(Call&);
    void GetAttribute(Call&);
    void GetFilePos(Call&);
    void PutFilePos(Call&);
    void GetReadLock(Call&);
    void PutReadLock(Call&);
    void GetWriteLock(Call&);
    void PutWriteLock(Call&);
    void GetCustomLock(Call&);
    void PutCustomLock(Call&);
    void GetQueryEof(Call&);
    void GetFileLock(Call&);
    void GetFileLock2(Call&);
    void PutFileLock2(Call&);
    void GetReaderName(Call&);
    void GetEepromCRC(Call&);
    void PutSetKey(Call&);

    // Fields, in the object record's order.
    uint16_t paramSet_ = 0;   // bit k-1: Param<k> written since the last counted transaction
    uint8_t fileErr_ = 0;
    uint16_t sw_ = 0;
    AciHandle* card_ = nullptr;
    int32_t attached_ = 0;
    int32_t connected_ = 0;
    int32_t readerOpen_ = 0;
    TalReader* reader_ = nullptr;
    int32_t lastErr_ = 0;
    std::string scratch_;     // names from the libraries' buffers, on their way to a BSTR
    VARIANT params_[12];      // Param1-4, Param8, Param5-7, Param9-12 (the DISPID order)
};
