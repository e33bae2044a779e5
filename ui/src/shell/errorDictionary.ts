import { defineDictionary } from "../frame/i18n";

// The shell area's error texts ("shell.").
export const shellErrorDictionary = defineDictionary({
  en: {
    "shell.notFound": "mongosh not found. Download the official mongosh or choose the executable.",
    "shell.pty": "Could not create the terminal",
    "shell.spawn": "Could not start mongosh ({path})",
    "shell.invalidMongosh": "\"{path}\" is not a working mongosh",
    "shell.download": "Failed to download mongosh",
    "shell.metadata": "Could not get the mongosh versions from the MongoDB site",
    "shell.noBuild": "There is no official mongosh for this platform ({os}/{arch})",
    "shell.checksum": "The downloaded file is corrupted (SHA-256 mismatch)",
    "shell.extract": "Failed to install the downloaded mongosh",
  },
  es: {
    "shell.notFound": "No se encontró mongosh. Descargue el mongosh oficial o elija el ejecutable.",
    "shell.pty": "No se pudo crear el terminal",
    "shell.spawn": "No se pudo iniciar mongosh ({path})",
    "shell.invalidMongosh": "\"{path}\" no es un mongosh que funcione",
    "shell.download": "No se pudo descargar mongosh",
    "shell.metadata": "No se pudieron obtener las versiones de mongosh del sitio de MongoDB",
    "shell.noBuild": "No hay un mongosh oficial para esta plataforma ({os}/{arch})",
    "shell.checksum": "El archivo descargado está dañado (el SHA-256 no coincide)",
    "shell.extract": "No se pudo instalar el mongosh descargado",
  },
  pt: {
    "shell.notFound": "mongosh não encontrado. Baixe o mongosh oficial ou escolha o executável.",
    "shell.pty": "Não foi possível criar o terminal",
    "shell.spawn": "Não foi possível iniciar o mongosh ({path})",
    "shell.invalidMongosh": "\"{path}\" não é um mongosh funcional",
    "shell.download": "Falha ao baixar o mongosh",
    "shell.metadata": "Não foi possível obter as versões do mongosh no site da MongoDB",
    "shell.noBuild": "Não há mongosh oficial para esta plataforma ({os}/{arch})",
    "shell.checksum": "O arquivo baixado está corrompido (SHA-256 não confere)",
    "shell.extract": "Falha ao instalar o mongosh baixado",
  },
  zh: {
    "shell.notFound": "未找到 mongosh。请下载官方 mongosh 或选择可执行文件。",
    "shell.pty": "无法创建终端",
    "shell.spawn": "无法启动 mongosh（{path}）",
    "shell.invalidMongosh": "“{path}”不是可用的 mongosh",
    "shell.download": "下载 mongosh 失败",
    "shell.metadata": "无法从 MongoDB 网站获取 mongosh 版本",
    "shell.noBuild": "此平台（{os}/{arch}）没有官方 mongosh",
    "shell.checksum": "下载的文件已损坏（SHA-256 不匹配）",
    "shell.extract": "安装下载的 mongosh 失败",
  },
});
