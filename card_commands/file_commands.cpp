// The card's file-system commands. They are not built yet: each refuses with
// ACI_ERROR_PARM and sends nothing, so that the export table is complete. Each is its own
// small function so that it can be replaced on its own.
#include "nvaci.h"

extern "C" {

int32_t NVACI_API NVAciMkDir(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, const char* /*path*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciRmDir(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, const char* /*path*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciChDir(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, const char* /*path*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciCurDir(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, char* /*buffer*/, uint8_t /*size*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciRename(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, const char* /*oldName*/, const char* /*newName*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciDirCount(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, const char* /*spec*/, uint16_t* /*count*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciDirFile(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, const char* /*spec*/, uint16_t /*entry*/, char* /*buffer*/, uint8_t /*size*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciGetAttr(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, const char* /*path*/, uint16_t* /*attributes*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciEraseFile(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, const char* /*path*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciOpenFile(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, const char* /*path*/, uint8_t /*mode*/, uint16_t /*recordLength*/, uint16_t* /*fileNumber*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciCloseFile(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, uint16_t /*fileNumber*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciCloseAllFiles(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciFileLength(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, uint16_t /*fileNumber*/, int32_t* /*length*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciGetFilepos(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, uint16_t /*fileNumber*/, int32_t* /*position*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciSetFilepos(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, uint16_t /*fileNumber*/, int32_t /*position*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciQueryEof(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, uint16_t /*fileNumber*/, int32_t* /*atEnd*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciFileGet(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, uint16_t /*fileNumber*/, uint8_t* /*buffer*/, uint8_t /*count*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciFileGetPos(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, uint16_t /*fileNumber*/, int32_t /*position*/, uint8_t* /*buffer*/, uint8_t /*count*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciFilePut(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, uint16_t /*fileNumber*/, const uint8_t* /*data*/, uint8_t /*count*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciFilePutPos(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, uint16_t /*fileNumber*/, int32_t /*position*/, const uint8_t* /*data*/, uint8_t /*count*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciGetLockInfo(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, const char* /*path*/, AciLockInfo* /*info*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciSetFileLock(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, const char* /*path*/, int32_t /*selector*/, int32_t /*lock*/, uint8_t /*keyCount*/, uint8_t /*key1*/, uint8_t /*key2*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciFileRead(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, uint16_t /*fileNumber*/, uint8_t* /*buffer*/, uint8_t /*count*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciFileReadLong(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, uint16_t /*fileNumber*/, int32_t* /*value*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciFileReadSingle(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, uint16_t /*fileNumber*/, float* /*value*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciFileReadString(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, uint16_t /*fileNumber*/, char* /*buffer*/, uint8_t /*size*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciFileReadUser(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, uint16_t /*fileNumber*/, uint8_t* /*buffer*/, uint8_t* /*length*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciFileReadUser2(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, uint16_t /*fileNumber*/, uint8_t* /*buffer*/, uint8_t /*count*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciFileReadLine(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, uint16_t /*fileNumber*/, char* /*buffer*/, uint8_t /*size*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciFileWriteLong(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, uint16_t /*fileNumber*/, int32_t /*value*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciFileWriteSingle(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, uint16_t /*fileNumber*/, float /*value*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciFileWriteUser(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, uint16_t /*fileNumber*/, const uint8_t* /*data*/, uint8_t /*count*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciFileWriteString(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, uint16_t /*fileNumber*/, const char* /*text*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciFileWrite(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, uint16_t /*fileNumber*/, const uint8_t* /*data*/, uint8_t /*count*/) {
    return ACI_ERROR_PARM;
}

int32_t NVACI_API NVAciFilePrint(AciHandle* /*handle*/, uint16_t* /*sw*/, uint8_t* /*fileError*/, uint16_t /*fileNumber*/, const char* /*text*/) {
    return ACI_ERROR_PARM;
}

}  // extern "C"
