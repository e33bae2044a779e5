import { defineDictionary } from "../frame/i18n";

export const updateDictionary = defineDictionary({
  en: {
    "update.check": "Check for updates",
    "update.checking": "Checking…",
    "update.upToDate": "You are on the latest version.",
    "update.available": "Version {version} is available. Download the new installer from the site.",
    "update.download": "Open the download page",
    "update.notice": "Orvendix {version} available",
    "update.noticeTip": "Opens the site's download page",
    "update.dismiss": "Don't remind me about this version",
  },
  es: {
    "update.check": "Buscar actualizaciones",
    "update.checking": "Comprobando…",
    "update.upToDate": "Ya tiene la versión más reciente.",
    "update.available": "La versión {version} está disponible. Descargue el nuevo instalador del sitio.",
    "update.download": "Abrir la página de descarga",
    "update.notice": "Orvendix {version} disponible",
    "update.noticeTip": "Abre la página de descarga del sitio",
    "update.dismiss": "No avisar de esta versión",
  },
  pt: {
    "update.check": "Verificar atualizações",
    "update.checking": "Verificando…",
    "update.upToDate": "Você já está na versão mais recente.",
    "update.available": "A versão {version} está disponível. Baixe o instalador novo no site.",
    "update.download": "Abrir a página de download",
    "update.notice": "Orvendix {version} disponível",
    "update.noticeTip": "Abre a página de download do site",
    "update.dismiss": "Não avisar desta versão",
  },
  zh: {
    "update.check": "检查更新",
    "update.checking": "正在检查…",
    "update.upToDate": "您已使用最新版本。",
    "update.available": "版本 {version} 可用。请从网站下载新的安装程序。",
    "update.download": "打开下载页面",
    "update.notice": "Orvendix {version} 可用",
    "update.noticeTip": "打开网站的下载页面",
    "update.dismiss": "不再提醒此版本",
  },
});
