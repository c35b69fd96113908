#include "splitrule/default_rules.h"

#include <string>

namespace tamrel::splitrule {

namespace {

const std::vector<std::string>& DefaultLines() {
  static const std::vector<std::string> lines = {
      // AI services: assistants, model vendors and their APIs, model hosting and inference.
      "DOMAIN-SUFFIX,openai.com,PROXY",
      "DOMAIN-SUFFIX,chatgpt.com,PROXY",
      "DOMAIN-SUFFIX,oaistatic.com,PROXY",
      "DOMAIN-SUFFIX,oaiusercontent.com,PROXY",
      "DOMAIN-SUFFIX,anthropic.com,PROXY",
      "DOMAIN-SUFFIX,claude.ai,PROXY",
      "DOMAIN-SUFFIX,gemini.google.com,PROXY",
      "DOMAIN-SUFFIX,generativelanguage.googleapis.com,PROXY",
      "DOMAIN-SUFFIX,aistudio.google.com,PROXY",
      "DOMAIN-SUFFIX,deepmind.google,PROXY",
      "DOMAIN-SUFFIX,perplexity.ai,PROXY",
      "DOMAIN-SUFFIX,mistral.ai,PROXY",
      "DOMAIN-SUFFIX,x.ai,PROXY",
      "DOMAIN-SUFFIX,grok.com,PROXY",
      "DOMAIN-SUFFIX,cohere.com,PROXY",
      "DOMAIN-SUFFIX,huggingface.co,PROXY",
      "DOMAIN-SUFFIX,replicate.com,PROXY",
      "DOMAIN-SUFFIX,together.ai,PROXY",
      "DOMAIN-SUFFIX,groq.com,PROXY",
      "DOMAIN-SUFFIX,openrouter.ai,PROXY",
      // International search, video, social networks, encyclopaedia, code hosting.
      "DOMAIN-SUFFIX,google.com,PROXY",
      "DOMAIN-SUFFIX,youtube.com,PROXY",
      "DOMAIN-SUFFIX,googlevideo.com,PROXY",
      "DOMAIN-SUFFIX,facebook.com,PROXY",
      "DOMAIN-SUFFIX,instagram.com,PROXY",
      "DOMAIN-SUFFIX,x.com,PROXY",
      "DOMAIN-SUFFIX,wikipedia.org,PROXY",
      "DOMAIN-SUFFIX,github.com,PROXY",
      // Domestic messaging platform, its parent portal, image and static hosts.
      "DOMAIN-SUFFIX,wechat.com,DIRECT",
      "DOMAIN-SUFFIX,weixin.qq.com,DIRECT",
      "DOMAIN-SUFFIX,qq.com,DIRECT",
      "DOMAIN-SUFFIX,qpic.cn,DIRECT",
      "DOMAIN-SUFFIX,qlogo.cn,DIRECT",
      "DOMAIN-SUFFIX,gtimg.cn,DIRECT",
      "DOMAIN-SUFFIX,gtimg.com,DIRECT",
      // Domestic lifestyle social network and its content host.
      "DOMAIN-SUFFIX,xiaohongshu.com,DIRECT",
      "DOMAIN-SUFFIX,xhscdn.com,DIRECT",
      // Domestic payment service and its content host.
      "DOMAIN-SUFFIX,alipay.com,DIRECT",
      "DOMAIN-SUFFIX,alipayobjects.com,DIRECT",
      // Domestic shopping sites and their content hosts.
      "DOMAIN-SUFFIX,taobao.com,DIRECT",
      "DOMAIN-SUFFIX,tmall.com,DIRECT",
      "DOMAIN-SUFFIX,jd.com,DIRECT",
      "DOMAIN-SUFFIX,alicdn.com,DIRECT",
      "DOMAIN-SUFFIX,360buyimg.com,DIRECT",
      // Domestic short-video and video sites and their content hosts.
      "DOMAIN-SUFFIX,douyin.com,DIRECT",
      "DOMAIN-SUFFIX,douyinvod.com,DIRECT",
      "DOMAIN-SUFFIX,bilibili.com,DIRECT",
      "DOMAIN-SUFFIX,hdslb.com,DIRECT",
      // Domestic search engine and its static host.
      "DOMAIN-SUFFIX,baidu.com,DIRECT",
      "DOMAIN-SUFFIX,bdstatic.com,DIRECT",
      // Domestic map service.
      "DOMAIN-SUFFIX,amap.com,DIRECT",
      "DOMAIN-SUFFIX,autonavi.com,DIRECT",
      // Domestic developer community and its image host.
      "DOMAIN-SUFFIX,csdn.net,DIRECT",
      "DOMAIN-SUFFIX,csdnimg.cn,DIRECT",
      // Networks that stay off the tunnel: three service blocks, RFC 1918, loopback.
      "IP-CIDR,112.65.193.0/24,DIRECT,no-resolve",
      "IP-CIDR,182.50.10.0/24,DIRECT,no-resolve",
      "IP-CIDR,220.196.139.0/24,DIRECT,no-resolve",
      "IP-CIDR,192.168.0.0/16,DIRECT,no-resolve",
      "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve",
      "IP-CIDR,172.16.0.0/12,DIRECT,no-resolve",
      "IP-CIDR,127.0.0.0/8,DIRECT,no-resolve",
      // The system's connectivity probe must see the real network.
      "DOMAIN,www.msftconnecttest.com,DIRECT",
      "MATCH,Proxy",
  };
  return lines;
}

const std::vector<Rule>& ParsedDefaults() {
  static const std::vector<Rule> rules = ParseRules(DefaultLines());
  return rules;
}

}  // namespace

std::vector<Rule> DefaultRules() { return ParsedDefaults(); }

const std::vector<Rule>& builtinDomainRules() {
  static const std::vector<Rule> rules = [] {
    std::vector<Rule> out;
    for (const auto& rule : ParsedDefaults()) {
      if (rule.Type == RuleType::Domain || rule.Type == RuleType::DomainSuffix ||
          rule.Type == RuleType::DomainKeyword) {
        out.push_back(rule);
      }
    }
    return out;
  }();
  return rules;
}

}  // namespace tamrel::splitrule
